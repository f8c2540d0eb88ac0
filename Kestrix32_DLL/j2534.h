// J2534-1 04.04 / J2534-2 application interface: structures, codes and the
// export prototypes, as the library's callers see them.
//
// Every integer field is 32 bits wide on every build, so a PASSTHRU_MSG is
// 4152 bytes on Windows and on Linux alike. This header and api/exports.cpp
// are the whole ABI boundary: a build for clients that use a 64-bit
// `unsigned long` would add its own structure set here and a thin export
// layer beside exports.cpp, and nothing below them would change.
#pragma once

#include <cstdint>

#include "platform/abi.h"

namespace j2534 {
using u32 = std::uint32_t;
}

extern "C" {

// One message in either direction, also used for the mask, pattern and flow control messages of a
// filter. The six 32-bit fields take 24 bytes and Data takes 4128, which gives 4152 with no
// padding. Callers index arrays of it, so a change of size would shift every message after the
// first.
typedef struct {
    std::uint32_t ProtocolID;
    // Set on received messages, from bits such as TX_MSG_TYPE and START_OF_MESSAGE below.
    std::uint32_t RxStatus;
    // Set by the caller for each message it sends, from bits such as ISO15765_FRAME_PAD below.
    std::uint32_t TxFlags;
    // Being 32 bits wide it wraps after 4,294,967,296 microseconds, about 71.6 minutes, so an
    // interval between two messages should be taken as an unsigned 32-bit difference.
    std::uint32_t Timestamp;  // microseconds
    // Number of bytes of Data in use, at most 4128; the bytes after them carry no meaning.
    std::uint32_t DataSize;
    std::uint32_t ExtraDataIndex;
    unsigned char Data[4128];
} PASSTHRU_MSG;

// One parameter and its value, for GET_CONFIG and SET_CONFIG. Parameter takes a number from the
// configuration list below.
typedef struct {
    std::uint32_t Parameter;
    std::uint32_t Value;
} SCONFIG;

// The caller's array of NumOfParams entries. The structure holds a pointer, so its size follows
// the build: 8 bytes with 32-bit pointers, 16 with 64-bit ones, where 4 bytes of padding follow
// the count. That is why it cannot have a single fixed size asserted as SCONFIG has.
typedef struct {
    std::uint32_t NumOfParams;
    SCONFIG* ConfigPtr;
} SCONFIG_LIST;

// A counted byte buffer that belongs to the caller. As in SCONFIG_LIST, the pointer makes the size
// depend on the build.
typedef struct {
    std::uint32_t NumOfBytes;
    unsigned char* BytePtr;
} SBYTE_ARRAY;

// An SCONFIG with an answer added: the caller names the parameter, and Supported tells whether the
// device knows it, so that a Value of 0 can be told from an unknown parameter. Three 32-bit fields
// make 12 bytes, so SPARAM and SCONFIG arrays are not interchangeable.
typedef struct {
    std::uint32_t Parameter;
    std::uint32_t Value;
    std::uint32_t Supported;
} SPARAM;

// The array form of SPARAM, used with GET_DEVICE_INFO and GET_PROTOCOL_INFO.
typedef struct {
    std::uint32_t NumOfParams;
    SPARAM* ParamPtr;
} SPARAM_LIST;

}  // extern "C"

// Stops the build if a compiler's packing or a changed field would alter what callers have
// compiled in.
static_assert(sizeof(PASSTHRU_MSG) == 4152, "PASSTHRU_MSG must keep the J2534 layout");
static_assert(sizeof(SCONFIG) == 8, "SCONFIG must keep the J2534 layout");

// Maximum payload of one PASSTHRU_MSG.
constexpr std::uint32_t PASSTHRU_MSG_DATA_SIZE = 4128;

// Each code family below whose values have printed names is one list of
// X(name, value) rows: the enumerators come from it, and so do the names
// that the debug log prints (diag/names.cpp).

// ---- Status codes -------------------------------------------------------
#define KX_J2534_STATUS_CODES(X) \
    X(STATUS_NOERROR, 0x00) \
    X(ERR_NOT_SUPPORTED, 0x01) \
    X(ERR_INVALID_CHANNEL_ID, 0x02) \
    X(ERR_INVALID_PROTOCOL_ID, 0x03) \
    X(ERR_NULL_PARAMETER, 0x04) \
    X(ERR_INVALID_IOCTL_VALUE, 0x05) \
    X(ERR_INVALID_FLAGS, 0x06) \
    X(ERR_FAILED, 0x07) \
    X(ERR_DEVICE_NOT_CONNECTED, 0x08) \
    X(ERR_TIMEOUT, 0x09) \
    X(ERR_INVALID_MSG, 0x0A) \
    X(ERR_INVALID_TIME_INTERVAL, 0x0B) \
    X(ERR_EXCEEDED_LIMIT, 0x0C) \
    X(ERR_INVALID_MSG_ID, 0x0D) \
    X(ERR_DEVICE_IN_USE, 0x0E) \
    X(ERR_INVALID_IOCTL_ID, 0x0F) \
    X(ERR_BUFFER_EMPTY, 0x10) \
    X(ERR_BUFFER_FULL, 0x11) \
    X(ERR_BUFFER_OVERFLOW, 0x12) \
    X(ERR_PIN_INVALID, 0x13) \
    X(ERR_CHANNEL_IN_USE, 0x14) \
    X(ERR_MSG_PROTOCOL_ID, 0x15) \
    X(ERR_INVALID_FILTER_ID, 0x16) \
    X(ERR_NO_FLOW_CONTROL, 0x17) \
    X(ERR_NOT_UNIQUE, 0x18) \
    X(ERR_INVALID_BAUDRATE, 0x19) \
    X(ERR_INVALID_DEVICE_ID, 0x1A) \
    X(ERR_INVALID_IOCTL_PARAM_ID, 0x1E) \
    X(ERR_VOLTAGE_IN_USE, 0x1F) \
    X(ERR_PIN_IN_USE, 0x20) \
    X(ERR_ADDRESS_NOT_CLAIMED, 0x10000) \
    X(ERR_NO_CONNECTION_ESTABLISHED, 0x10001) \
    X(ERR_RESOURCE_IN_USE, 0x10002)

// Signed, to match the std::int32_t that the exports return. The values have gaps, for example
// between 0x1A and 0x1E, so a code cannot serve as an index into a table of names.
enum : std::int32_t {
// Turns a row into an enumerator: X(ERR_TIMEOUT, 0x09) becomes `ERR_TIMEOUT = 0x09,`. The helper
// is undefined after each enum so that it does not reach the files that include this header.
#define KX_ENUMERATOR(name, value) name = value,
    KX_J2534_STATUS_CODES(KX_ENUMERATOR)
#undef KX_ENUMERATOR
};

// ---- ProtocolIDs ----------------------------------------------------------
#define KX_J2534_PROTOCOL_IDS(X) \
    X(J1850VPW, 1) \
    X(J1850PWM, 2) \
    X(ISO9141, 3) \
    X(ISO14230, 4) \
    X(CAN, 5) \
    X(ISO15765, 6) \
    X(SCI_A_ENGINE, 7) \
    X(SCI_A_TRANS, 8) \
    X(SCI_B_ENGINE, 9) \
    X(SCI_B_TRANS, 0x0A) \
    X(J1850VPW_PS, 0x8000) \
    X(J1850PWM_PS, 0x8001) \
    X(ISO9141_PS, 0x8002) \
    X(ISO14230_PS, 0x8003) \
    X(CAN_PS, 0x8004) \
    X(ISO15765_PS, 0x8005) \
    X(J2610_PS, 0x8006) \
    X(SW_ISO15765_PS, 0x8007) \
    X(SW_CAN_PS, 0x8008) \
    X(GM_UART_PS, 0x8009) \
    X(UART_ECHO_BYTE_PS, 0x800A) \
    X(HONDA_DIAGH_PS, 0x800B) \
    X(J1939_PS, 0x800C) \
    X(J1708_PS, 0x800D) \
    X(TP2_0_PS, 0x800E) \
    X(FT_CAN_PS, 0x800F) \
    X(FT_ISO15765_PS, 0x8010) \
    X(TP1_6_PS, 0x8011) \
    X(KX_CEC1_PS, 0x10000002) \
    X(KX_KW82_PS, 0x10000003)

// These enums are unscoped, so short names such as CAN become global. A name may therefore appear
// in only one list, while a number may repeat across them: 1 is J1850VPW here, GET_CONFIG among
// the ioctls and DATA_RATE among the parameters.
enum : std::uint32_t {
#define KX_ENUMERATOR(name, value) name = value,
    KX_J2534_PROTOCOL_IDS(KX_ENUMERATOR)
#undef KX_ENUMERATOR
};

// ---- IoctlIDs -------------------------------------------------------------
#define KX_J2534_IOCTL_IDS(X) \
    X(GET_CONFIG, 1) \
    X(SET_CONFIG, 2) \
    X(READ_VBATT, 3) \
    X(FIVE_BAUD_INIT, 4) \
    X(FAST_INIT, 5) \
    X(CLEAR_TX_BUFFER, 7) \
    X(CLEAR_RX_BUFFER, 8) \
    X(CLEAR_PERIODIC_MSGS, 9) \
    X(CLEAR_MSG_FILTERS, 0x0A) \
    X(CLEAR_FUNCT_MSG_LOOKUP_TABLE, 0x0B) \
    X(ADD_TO_FUNCT_MSG_LOOKUP_TABLE, 0x0C) \
    X(DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE, 0x0D) \
    X(READ_PROG_VOLTAGE, 0x0E) \
    X(SW_CAN_HS, 0x8000) \
    X(SW_CAN_NS, 0x8001) \
    X(SET_POLL_RESPONSE, 0x8002) \
    X(BECOME_MASTER, 0x8003) \
    X(START_REPEAT_MESSAGE, 0x8004) \
    X(QUERY_REPEAT_MESSAGE, 0x8005) \
    X(STOP_REPEAT_MESSAGE, 0x8006) \
    X(GET_DEVICE_CONFIG, 0x8007) \
    X(SET_DEVICE_CONFIG, 0x8008) \
    X(PROTECT_J1939_ADDR, 0x8009) \
    X(REQUEST_CONNECTION, 0x800A) \
    X(TEARDOWN_CONNECTION, 0x800B) \
    X(GET_DEVICE_INFO, 0x800C) \
    X(GET_PROTOCOL_INFO, 0x800D) \
    X(READ_V_J1962PIN1, 0x800E) \
    X(READ_CH1_VOLTAGE, 0x10000) \
    X(READ_CH2_VOLTAGE, 0x10001) \
    X(READ_CH3_VOLTAGE, 0x10002) \
    X(READ_CH4_VOLTAGE, 0x10003) \
    X(READ_CH5_VOLTAGE, 0x10004) \
    X(READ_CH6_VOLTAGE, 0x10005) \
    X(READ_ANALOG_CH1, 0x10010) \
    X(READ_ANALOG_CH2, 0x10011) \
    X(READ_ANALOG_CH3, 0x10012) \
    X(READ_ANALOG_CH4, 0x10013) \
    X(READ_ANALOG_CH5, 0x10014) \
    X(READ_ANALOG_CH6, 0x10015) \
    X(KX_READ_TIMESTAMP, 0x10100) \
    X(KX_READ_CABLE_ID, 0x10102) \
    X(KX_READ_VPPRAW, 0x10103) \
    X(KX_READ_V_VEHICLE, 0x10104) \
    X(KX_READ_BROWNOUT, 0x10105) \
    X(KX_BT_FIRMREV, 0x10107) \
    X(KX_BT_INFO, 0x10108) \
    X(KX_IOCTL_VVSTATS, 0x20000000) \
    X(KX_READ_DIO, 0x20000001) \
    X(KX_WRITE_DIO, 0x20000002)

// The IoctlID decides how PassThruIoctl reads its two untyped pointers, so a new row here also
// needs a rule for what they point to.
enum : std::uint32_t {
#define KX_ENUMERATOR(name, value) name = value,
    KX_J2534_IOCTL_IDS(KX_ENUMERATOR)
#undef KX_ENUMERATOR
    KX_READ_10106 = 0x10106,  // a vendor id without a printed name: device value 0x38
};

// ---- Filter types and repeat conditions ------------------------------------
#define KX_J2534_FILTER_TYPES(X) \
    X(PASS_FILTER, 1) \
    X(BLOCK_FILTER, 2) \
    X(FLOW_CONTROL_FILTER, 3) \
    X(PASS_FILTER_WITH_TRIGGER, 0x10000005) \
    X(BLOCK_FILTER_WITH_TRIGGER, 0x10000006)

// Shares one enum with the filter types although the two count separately: the value 1 is both
// PASS_FILTER and REPEAT_MESSAGE_WHILE_MATCH. Only the place where a number is used tells which is
// meant.
#define KX_J2534_REPEAT_CONDITIONS(X) \
    X(REPEAT_MESSAGE_UNTIL_MATCH, 0) \
    X(REPEAT_MESSAGE_WHILE_MATCH, 1)

// Both lists are expanded with the same helper, which is why it is undefined only after the
// second.
enum : std::uint32_t {
#define KX_ENUMERATOR(name, value) name = value,
    KX_J2534_FILTER_TYPES(KX_ENUMERATOR)
    KX_J2534_REPEAT_CONDITIONS(KX_ENUMERATOR)
#undef KX_ENUMERATOR
};

// ---- ConnectFlags, RxStatus and TxFlags bits -------------------------------
// RxStatus and TxFlags share some bits with ConnectFlags and with each
// other, and some bits mean one thing on one protocol and another on the
// next; their printed names are tables of their own (diag/names.cpp).
#define KX_J2534_CONNECT_FLAGS(X) \
    X(CAN_29BIT_ID, 0x00000100) \
    X(CHECKSUM_DISABLED, 0x00000200) \
    X(CAN_ID_BOTH, 0x00000800) \
    X(ISO9141_K_LINE_ONLY, 0x00001000) \
    X(KX_SNIFF_MODE, 0x10000000)

enum : std::uint32_t {
#define KX_ENUMERATOR(name, value) name = value,
    KX_J2534_CONNECT_FLAGS(KX_ENUMERATOR)
#undef KX_ENUMERATOR

    TX_MSG_TYPE = 0x00000001,
    // Marks the beginning of a message that is still arriving, so it must not be taken for a
    // complete one.
    START_OF_MESSAGE = 0x00000002,
    RX_BREAK = 0x00000004,
    TX_INDICATION = 0x00000008,
    ISO15765_PADDING_ERROR = 0x00000010,
    // Applies to TxFlags as well as RxStatus, though it is listed once.
    ISO15765_ADDR_TYPE = 0x00000080,
    // The same bit as ADDRESS_CLAIMED and, in TxFlags, TP2_0_BROADCAST_MSG. Check the message's
    // ProtocolID before giving 0x00010000 a meaning.
    SW_CAN_HV_RX = 0x00010000,
    ADDRESS_CLAIMED = 0x00010000,
    // Also ADDRESS_LOST, depending on the protocol.
    SW_CAN_HS_RX = 0x00020000,
    ADDRESS_LOST = 0x00020000,
    SW_CAN_NS_RX = 0x00040000,

    ISO15765_FRAME_PAD = 0x00000040,
    CAN_MIXED_FORMAT_OFF = 0,
    CAN_MIXED_FORMAT_ON = 1,
    CAN_MIXED_FORMAT_ALL_FRAMES = 2,
    // Equal to CHECKSUM_DISABLED, but that one is a connect flag for a whole channel and this one
    // belongs to a single message.
    WAIT_P3_MIN_ONLY = 0x00000200,
    SW_CAN_HV_TX = 0x00000400,
    TP2_0_BROADCAST_MSG = 0x00010000,
    SCI_MODE = 0x00400000,
    SCI_TX_VOLTAGE = 0x00800000,
};

// ---- Programming voltage -----------------------------------------------------
enum : std::uint32_t {
    // These two take the place of a voltage in PassThruSetProgrammingVoltage. They sit at the very
    // top of the unsigned range, far above any real number of millivolts, and need the enum's
    // unsigned type: neither fits a signed 32-bit integer.
    SHORT_TO_GROUND = 0xFFFFFFFE,
    VOLTAGE_OFF = 0xFFFFFFFF,
};

// ---- Configuration parameters ------------------------------------------------
#define KX_J2534_CONFIG_PARAMS(X) \
    X(DATA_RATE, 1) \
    X(LOOPBACK, 3) \
    X(NODE_ADDRESS, 4) \
    X(NETWORK_LINE, 5) \
    X(P1_MAX, 7) \
    X(P2_MAX, 9) \
    X(P3_MIN, 0x0A) \
    X(P4_MIN, 0x0C) \
    X(W1_MAX, 0x0E) \
    X(W2_MAX, 0x0F) \
    X(W3_MAX, 0x10) \
    X(W4_MIN, 0x11) \
    X(W5_MIN, 0x12) \
    X(TIDLE, 0x13) \
    X(TINIL, 0x14) \
    X(TWUP, 0x15) \
    X(PARITY, 0x16) \
    X(BIT_SAMPLE_POINT, 0x17) \
    X(SYNC_JUMP_WIDTH, 0x18) \
    X(W0_MIN, 0x19) \
    X(T1_MAX, 0x1A) \
    X(T2_MAX, 0x1B) \
    X(T4_MAX, 0x1C) \
    X(T5_MAX, 0x1D) \
    X(ISO15765_BS, 0x1E) \
    X(ISO15765_STMIN, 0x1F) \
    X(DATA_BITS, 0x20) \
    X(FIVE_BAUD_MOD, 0x21) \
    X(BS_TX, 0x22) \
    X(STMIN_TX, 0x23) \
    X(T3_MAX, 0x24) \
    X(ISO15765_WFT_MAX, 0x25) \
    X(W4_MAX, 0x29) \
    X(N_BR_MIN, 0x2A) \
    X(ISO15765_PAD_VALUE, 0x2B) \
    X(N_AS_MAX, 0x2C) \
    X(N_AR_MAX, 0x2D) \
    X(N_BS_MAX, 0x2E) \
    X(N_CR_MAX, 0x2F) \
    X(N_CS_MIN, 0x30) \
    X(CAN_MIXED_FORMAT, 0x8000) \
    X(J1962_PINS, 0x8001) \
    X(SW_CAN_HS_DATA_RATE, 0x8010) \
    X(SW_CAN_SPEEDCHANGE_ENABLE, 0x8011) \
    X(SW_CAN_RES_SWITCH, 0x8012) \
    X(ACTIVE_CHANNELS, 0x8020) \
    X(SAMPLE_RATE, 0x8021) \
    X(SAMPLES_PER_READING, 0x8022) \
    X(READINGS_PER_MSG, 0x8023) \
    X(AVERAGING_METHOD, 0x8024) \
    X(SAMPLE_RESOLUTION, 0x8025) \
    X(INPUT_RANGE_LOW, 0x8026) \
    X(INPUT_RANGE_HIGH, 0x8027) \
    X(UEB_T0_MIN, 0x8028) \
    X(UEB_T1_MAX, 0x8029) \
    X(UEB_T2_MAX, 0x802A) \
    X(UEB_T3_MAX, 0x802B) \
    X(UEB_T4_MIN, 0x802C) \
    X(UEB_T5_MAX, 0x802D) \
    X(UEB_T6_MAX, 0x802E) \
    X(UEB_T7_MIN, 0x802F) \
    X(UEB_T7_MAX, 0x8030) \
    X(UEB_T9_MIN, 0x8031) \
    X(J1939_PINS, 0x803D) \
    X(J1708_PINS, 0x803E) \
    X(J1939_T1, 0x803F) \
    X(J1939_T2, 0x8040) \
    X(J1939_T3, 0x8041) \
    X(J1939_T4, 0x8042) \
    X(J1939_BRDCST_MIN_DELAY, 0x8043) \
    X(TP2_0_T_BR_INT, 0x8044) \
    X(TP2_0_T_E, 0x8045) \
    X(TP2_0_MNTC, 0x8046) \
    X(TP2_0_T_CTA, 0x8047) \
    X(TP2_0_MNCT, 0x8048) \
    X(TP2_0_MNTB, 0x8049) \
    X(TP2_0_MNT, 0x804A) \
    X(TP2_0_T_WAIT, 0x804B) \
    X(TP2_0_T1, 0x804C) \
    X(TP2_0_T3, 0x804D) \
    X(TP2_0_IDENTIFIER, 0x804E) \
    X(TP2_0_RXIDPASSIVE, 0x804F) \
    X(NON_VOLATILE_STORE_1, 0xC001) \
    X(NON_VOLATILE_STORE_2, 0xC002) \
    X(NON_VOLATILE_STORE_3, 0xC003) \
    X(NON_VOLATILE_STORE_4, 0xC004) \
    X(NON_VOLATILE_STORE_5, 0xC005) \
    X(NON_VOLATILE_STORE_6, 0xC006) \
    X(NON_VOLATILE_STORE_7, 0xC007) \
    X(NON_VOLATILE_STORE_8, 0xC008) \
    X(NON_VOLATILE_STORE_9, 0xC009) \
    X(NON_VOLATILE_STORE_10, 0xC00A) \
    X(KX_PULLUP_VALUE, 0x10008) \
    X(KX_ISO15765_PAD_BYTE, 0x10000001) \
    X(KX_J1939_CTS_BS, 0x10000005) \
    X(KX_RETRY_MAX, 0x10000006) \
    X(KX_HALF_DUPLEX, 0x10000007) \
    X(KX_ISO_INIT_BAUD, 0x10000008)

// The numbers are sparse and come in several ranges, so they must be looked up and not used as
// indexes. Some also equal values of other families: KX_J1939_CTS_BS is 0x10000005, as is
// PASS_FILTER_WITH_TRIGGER.
enum : std::uint32_t {
#define KX_ENUMERATOR(name, value) name = value,
    KX_J2534_CONFIG_PARAMS(KX_ENUMERATOR)
#undef KX_ENUMERATOR
};

// ---- Callbacks ----------------------------------------------------------------
// Progress of a firmware update: context handed back untouched, an 8-bit text,
// a position and the total it counts towards.
typedef void(KX_STDCALL* KX_PROGRESS_CALLBACK)(std::uint32_t context, const char* text,
                                               std::uint32_t position, std::uint32_t total);
// Called on a thread of the library's own (one per device, never the reader
// thread, so it may call any export), with the context it was registered with, when a
// message enters a channel's empty receive FIFO.
typedef void(KX_STDCALL* KX_INCOMING_MSG_CALLBACK)(std::uint32_t context);

// ---- Exports --------------------------------------------------------------------
extern "C" {
// The exports have C linkage and a fixed calling convention because applications look them up by
// name at run time. A changed parameter list would not fail to link; it would break the call in
// programs already built. The ID stored here is the one that the other device calls take.
KX_EXPORT std::int32_t KX_STDCALL PassThruOpen(void* pName, std::uint32_t* pDeviceID);
KX_EXPORT std::int32_t KX_STDCALL PassThruClose(std::uint32_t DeviceID);
// Flags takes the connect flags above. The channel ID it stores is separate from the device ID and
// is what the message, filter and periodic calls expect.
KX_EXPORT std::int32_t KX_STDCALL PassThruConnect(std::uint32_t DeviceID, std::uint32_t ProtocolID,
                                                  std::uint32_t Flags, std::uint32_t BaudRate,
                                                  std::uint32_t* pChannelID);
KX_EXPORT std::int32_t KX_STDCALL PassThruDisconnect(std::uint32_t ChannelID);
// The count goes both ways: on entry the room in the `pMsg` array, on return the number of
// messages stored. It must be set again before every call, or a short read shrinks the next one.
KX_EXPORT std::int32_t KX_STDCALL PassThruReadMsgs(std::uint32_t ChannelID, PASSTHRU_MSG* pMsg,
                                                   std::uint32_t* pNumMsgs, std::uint32_t Timeout);
// Here the count is the number of messages to send on entry and the number accepted on return,
// which can be lower when the call fails part way.
KX_EXPORT std::int32_t KX_STDCALL PassThruWriteMsgs(std::uint32_t ChannelID, PASSTHRU_MSG* pMsg,
                                                    std::uint32_t* pNumMsgs, std::uint32_t Timeout);
// The message ID it stores is needed to stop this message alone; CLEAR_PERIODIC_MSGS stops all
// those of a channel.
KX_EXPORT std::int32_t KX_STDCALL PassThruStartPeriodicMsg(std::uint32_t ChannelID, PASSTHRU_MSG* pMsg,
                                                           std::uint32_t* pMsgID,
                                                           std::uint32_t TimeInterval);
KX_EXPORT std::int32_t KX_STDCALL PassThruStopPeriodicMsg(std::uint32_t ChannelID, std::uint32_t MsgID);
// A pass or block filter uses only the mask and the pattern and takes a null flow control message;
// FLOW_CONTROL_FILTER needs all three.
KX_EXPORT std::int32_t KX_STDCALL PassThruStartMsgFilter(std::uint32_t ChannelID, std::uint32_t FilterType,
                                                         PASSTHRU_MSG* pMaskMsg, PASSTHRU_MSG* pPatternMsg,
                                                         PASSTHRU_MSG* pFlowControlMsg,
                                                         std::uint32_t* pFilterID);
KX_EXPORT std::int32_t KX_STDCALL PassThruStopMsgFilter(std::uint32_t ChannelID, std::uint32_t FilterID);
KX_EXPORT std::int32_t KX_STDCALL PassThruSetProgrammingVoltage(std::uint32_t DeviceID, std::uint32_t PinNumber,
                                                                std::uint32_t Voltage);
// No buffer lengths are passed, so the callee cannot check them: each of the three buffers must
// have the 80 bytes that the J2534 interface sets.
KX_EXPORT std::int32_t KX_STDCALL PassThruReadVersion(std::uint32_t DeviceID, char* pFirmwareVersion,
                                                      char* pDllVersion, char* pApiVersion);
// Takes a buffer of the same 80 bytes, also without a length. It describes the most recent
// failure, so it should be called before any other export.
KX_EXPORT std::int32_t KX_STDCALL PassThruGetLastError(char* pErrorDescription);
// The first argument is a device ID rather than a channel ID for requests that concern the whole
// device, such as READ_VBATT. GET_CONFIG and SET_CONFIG take an SCONFIG_LIST as input.
KX_EXPORT std::int32_t KX_STDCALL PassThruIoctl(std::uint32_t ChannelID, std::uint32_t IoctlID, void* pInput,
                                                void* pOutput);
KX_EXPORT std::int32_t KX_STDCALL PassThruGetNextTorvane(char** pName, std::uint32_t* pVersion,
                                                         char** pAddress);
// The callback receives only `context`, so that value must be enough for the application to find
// the channel it belongs to.
KX_EXPORT std::int32_t KX_STDCALL PassThruSetIncomingMsgCallback(std::uint32_t ChannelID,
                                                                 KX_INCOMING_MSG_CALLBACK callback,
                                                                 std::uint32_t context);
// `context` is 32 bits wide on every build, so a 64-bit application cannot pass a pointer through
// it and needs an index or a handle.
KX_EXPORT std::int32_t KX_STDCALL PassThruFirmwareUpdate(const char* pName, KX_PROGRESS_CALLBACK callback,
                                                         std::uint32_t context);
// Hands the text back through a pointer instead of filling a caller's buffer as
// PassThruGetLastError does.
KX_EXPORT std::int32_t KX_STDCALL PassThruReadDetails(const char* pName, const char** szDetails);
}
