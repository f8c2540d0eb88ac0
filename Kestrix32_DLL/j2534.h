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

typedef struct {
    std::uint32_t ProtocolID;
    std::uint32_t RxStatus;
    std::uint32_t TxFlags;
    std::uint32_t Timestamp;  // microseconds
    std::uint32_t DataSize;
    std::uint32_t ExtraDataIndex;
    unsigned char Data[4128];
} PASSTHRU_MSG;

typedef struct {
    std::uint32_t Parameter;
    std::uint32_t Value;
} SCONFIG;

typedef struct {
    std::uint32_t NumOfParams;
    SCONFIG* ConfigPtr;
} SCONFIG_LIST;

typedef struct {
    std::uint32_t NumOfBytes;
    unsigned char* BytePtr;
} SBYTE_ARRAY;

typedef struct {
    std::uint32_t Parameter;
    std::uint32_t Value;
    std::uint32_t Supported;
} SPARAM;

typedef struct {
    std::uint32_t NumOfParams;
    SPARAM* ParamPtr;
} SPARAM_LIST;

}  // extern "C"

static_assert(sizeof(PASSTHRU_MSG) == 4152, "PASSTHRU_MSG must keep the J2534 layout");
static_assert(sizeof(SCONFIG) == 8, "SCONFIG must keep the J2534 layout");

// Maximum payload of one PASSTHRU_MSG.
constexpr std::uint32_t PASSTHRU_MSG_DATA_SIZE = 4128;

// ---- Status codes -------------------------------------------------------
enum : std::int32_t {
    STATUS_NOERROR = 0x00,
    ERR_NOT_SUPPORTED = 0x01,
    ERR_INVALID_CHANNEL_ID = 0x02,
    ERR_INVALID_PROTOCOL_ID = 0x03,
    ERR_NULL_PARAMETER = 0x04,
    ERR_INVALID_IOCTL_VALUE = 0x05,
    ERR_INVALID_FLAGS = 0x06,
    ERR_FAILED = 0x07,
    ERR_DEVICE_NOT_CONNECTED = 0x08,
    ERR_TIMEOUT = 0x09,
    ERR_INVALID_MSG = 0x0A,
    ERR_INVALID_TIME_INTERVAL = 0x0B,
    ERR_EXCEEDED_LIMIT = 0x0C,
    ERR_INVALID_MSG_ID = 0x0D,
    ERR_DEVICE_IN_USE = 0x0E,
    ERR_INVALID_IOCTL_ID = 0x0F,
    ERR_BUFFER_EMPTY = 0x10,
    ERR_BUFFER_FULL = 0x11,
    ERR_BUFFER_OVERFLOW = 0x12,
    ERR_PIN_INVALID = 0x13,
    ERR_CHANNEL_IN_USE = 0x14,
    ERR_MSG_PROTOCOL_ID = 0x15,
    ERR_INVALID_FILTER_ID = 0x16,
    ERR_NO_FLOW_CONTROL = 0x17,
    ERR_NOT_UNIQUE = 0x18,
    ERR_INVALID_BAUDRATE = 0x19,
    ERR_INVALID_DEVICE_ID = 0x1A,
    ERR_INVALID_IOCTL_PARAM_ID = 0x1E,
    ERR_VOLTAGE_IN_USE = 0x1F,
    ERR_PIN_IN_USE = 0x20,
    ERR_ADDRESS_NOT_CLAIMED = 0x10000,
    ERR_NO_CONNECTION_ESTABLISHED = 0x10001,
    ERR_RESOURCE_IN_USE = 0x10002,
};

// ---- ProtocolIDs ----------------------------------------------------------
enum : std::uint32_t {
    J1850VPW = 1,
    J1850PWM = 2,
    ISO9141 = 3,
    ISO14230 = 4,
    CAN = 5,
    ISO15765 = 6,
    SCI_A_ENGINE = 7,
    SCI_A_TRANS = 8,
    SCI_B_ENGINE = 9,
    SCI_B_TRANS = 0x0A,
    J1850VPW_PS = 0x8000,
    J1850PWM_PS = 0x8001,
    ISO9141_PS = 0x8002,
    ISO14230_PS = 0x8003,
    CAN_PS = 0x8004,
    ISO15765_PS = 0x8005,
    J2610_PS = 0x8006,
    SW_ISO15765_PS = 0x8007,
    SW_CAN_PS = 0x8008,
    GM_UART_PS = 0x8009,
    UART_ECHO_BYTE_PS = 0x800A,
    HONDA_DIAGH_PS = 0x800B,
    J1939_PS = 0x800C,
    J1708_PS = 0x800D,
    TP2_0_PS = 0x800E,
    FT_CAN_PS = 0x800F,
    FT_ISO15765_PS = 0x8010,
    TP1_6_PS = 0x8011,
    KX_CEC1_PS = 0x10000002,
    KX_KW82_PS = 0x10000003,
};

// ---- IoctlIDs -------------------------------------------------------------
enum : std::uint32_t {
    GET_CONFIG = 1,
    SET_CONFIG = 2,
    READ_VBATT = 3,
    FIVE_BAUD_INIT = 4,
    FAST_INIT = 5,
    CLEAR_TX_BUFFER = 7,
    CLEAR_RX_BUFFER = 8,
    CLEAR_PERIODIC_MSGS = 9,
    CLEAR_MSG_FILTERS = 0x0A,
    CLEAR_FUNCT_MSG_LOOKUP_TABLE = 0x0B,
    ADD_TO_FUNCT_MSG_LOOKUP_TABLE = 0x0C,
    DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE = 0x0D,
    READ_PROG_VOLTAGE = 0x0E,
    SW_CAN_HS = 0x8000,
    SW_CAN_NS = 0x8001,
    SET_POLL_RESPONSE = 0x8002,
    BECOME_MASTER = 0x8003,
    START_REPEAT_MESSAGE = 0x8004,
    QUERY_REPEAT_MESSAGE = 0x8005,
    STOP_REPEAT_MESSAGE = 0x8006,
    GET_DEVICE_CONFIG = 0x8007,
    SET_DEVICE_CONFIG = 0x8008,
    PROTECT_J1939_ADDR = 0x8009,
    REQUEST_CONNECTION = 0x800A,
    TEARDOWN_CONNECTION = 0x800B,
    GET_DEVICE_INFO = 0x800C,
    GET_PROTOCOL_INFO = 0x800D,
    READ_V_J1962PIN1 = 0x800E,
    READ_CH1_VOLTAGE = 0x10000,
    READ_CH6_VOLTAGE = 0x10005,
    READ_ANALOG_CH1 = 0x10010,
    READ_ANALOG_CH6 = 0x10015,
    KX_READ_TIMESTAMP = 0x10100,
    KX_READ_CABLE_ID = 0x10102,
    KX_READ_VPPRAW = 0x10103,
    KX_READ_V_VEHICLE = 0x10104,
    KX_READ_BROWNOUT = 0x10105,
    KX_READ_10106 = 0x10106,  // unnamed vendor id: device value 0x38
    KX_BT_FIRMREV = 0x10107,
    KX_BT_INFO = 0x10108,
    KX_IOCTL_VVSTATS = 0x20000000,
    KX_READ_DIO = 0x20000001,
    KX_WRITE_DIO = 0x20000002,
};

// ---- Filter types and repeat conditions ------------------------------------
enum : std::uint32_t {
    PASS_FILTER = 1,
    BLOCK_FILTER = 2,
    FLOW_CONTROL_FILTER = 3,
    PASS_FILTER_WITH_TRIGGER = 0x10000005,
    BLOCK_FILTER_WITH_TRIGGER = 0x10000006,
    REPEAT_MESSAGE_UNTIL_MATCH = 0,
    REPEAT_MESSAGE_WHILE_MATCH = 1,
};

// ---- ConnectFlags, RxStatus and TxFlags bits -------------------------------
enum : std::uint32_t {
    CAN_29BIT_ID = 0x00000100,
    CHECKSUM_DISABLED = 0x00000200,
    CAN_ID_BOTH = 0x00000800,
    ISO9141_K_LINE_ONLY = 0x00001000,
    KX_SNIFF_MODE = 0x10000000,

    TX_MSG_TYPE = 0x00000001,
    START_OF_MESSAGE = 0x00000002,
    RX_BREAK = 0x00000004,
    TX_INDICATION = 0x00000008,
    ISO15765_PADDING_ERROR = 0x00000010,
    ISO15765_ADDR_TYPE = 0x00000080,
    SW_CAN_HV_RX = 0x00010000,
    ADDRESS_CLAIMED = 0x00010000,
    SW_CAN_HS_RX = 0x00020000,
    ADDRESS_LOST = 0x00020000,
    SW_CAN_NS_RX = 0x00040000,

    ISO15765_FRAME_PAD = 0x00000040,
    WAIT_P3_MIN_ONLY = 0x00000200,
    SW_CAN_HV_TX = 0x00000400,
    TP2_0_BROADCAST_MSG = 0x00010000,
    SCI_MODE = 0x00400000,
    SCI_TX_VOLTAGE = 0x00800000,
};

// ---- Programming voltage -----------------------------------------------------
enum : std::uint32_t {
    SHORT_TO_GROUND = 0xFFFFFFFE,
    VOLTAGE_OFF = 0xFFFFFFFF,
};

// ---- Configuration parameters ------------------------------------------------
enum : std::uint32_t {
    DATA_RATE = 1,
    LOOPBACK = 3,
    NODE_ADDRESS = 4,
    NETWORK_LINE = 5,
    P1_MAX = 7,
    P2_MAX = 9,
    P3_MIN = 0x0A,
    P4_MIN = 0x0C,
    W1_MAX = 0x0E,
    W2_MAX = 0x0F,
    W3_MAX = 0x10,
    W4_MIN = 0x11,
    W5_MIN = 0x12,
    TIDLE = 0x13,
    TINIL = 0x14,
    TWUP = 0x15,
    PARITY = 0x16,
    BIT_SAMPLE_POINT = 0x17,
    SYNC_JUMP_WIDTH = 0x18,
    W0_MIN = 0x19,
    T1_MAX = 0x1A,
    T2_MAX = 0x1B,
    T4_MAX = 0x1C,
    T5_MAX = 0x1D,
    ISO15765_BS = 0x1E,
    ISO15765_STMIN = 0x1F,
    DATA_BITS = 0x20,
    FIVE_BAUD_MOD = 0x21,
    BS_TX = 0x22,
    STMIN_TX = 0x23,
    T3_MAX = 0x24,
    ISO15765_WFT_MAX = 0x25,
    W4_MAX = 0x29,
    N_BR_MIN = 0x2A,
    ISO15765_PAD_VALUE = 0x2B,
    N_AS_MAX = 0x2C,
    N_AR_MAX = 0x2D,
    N_BS_MAX = 0x2E,
    N_CR_MAX = 0x2F,
    N_CS_MIN = 0x30,
    CAN_MIXED_FORMAT = 0x8000,
    J1962_PINS = 0x8001,
    SW_CAN_HS_DATA_RATE = 0x8010,
    SW_CAN_SPEEDCHANGE_ENABLE = 0x8011,
    SW_CAN_RES_SWITCH = 0x8012,
    ACTIVE_CHANNELS = 0x8020,
    SAMPLE_RATE = 0x8021,
    SAMPLES_PER_READING = 0x8022,
    READINGS_PER_MSG = 0x8023,
    AVERAGING_METHOD = 0x8024,
    SAMPLE_RESOLUTION = 0x8025,
    INPUT_RANGE_LOW = 0x8026,
    INPUT_RANGE_HIGH = 0x8027,
    UEB_T0_MIN = 0x8028,
    UEB_T1_MAX = 0x8029,
    UEB_T2_MAX = 0x802A,
    UEB_T3_MAX = 0x802B,
    UEB_T4_MIN = 0x802C,
    UEB_T5_MAX = 0x802D,
    UEB_T6_MAX = 0x802E,
    UEB_T7_MIN = 0x802F,
    UEB_T7_MAX = 0x8030,
    UEB_T9_MIN = 0x8031,
    J1939_PINS = 0x803D,
    J1708_PINS = 0x803E,
    J1939_T1 = 0x803F,
    J1939_T2 = 0x8040,
    J1939_T3 = 0x8041,
    J1939_T4 = 0x8042,
    J1939_BRDCST_MIN_DELAY = 0x8043,
    TP2_0_T_BR_INT = 0x8044,
    TP2_0_T_E = 0x8045,
    TP2_0_MNTC = 0x8046,
    TP2_0_T_CTA = 0x8047,
    TP2_0_MNCT = 0x8048,
    TP2_0_MNTB = 0x8049,
    TP2_0_MNT = 0x804A,
    TP2_0_T_WAIT = 0x804B,
    TP2_0_T1 = 0x804C,
    TP2_0_T3 = 0x804D,
    TP2_0_IDENTIFIER = 0x804E,
    TP2_0_RXIDPASSIVE = 0x804F,
    NON_VOLATILE_STORE_1 = 0xC001,
    NON_VOLATILE_STORE_10 = 0xC00A,
    KX_PULLUP_VALUE = 0x10008,
    KX_ISO15765_PAD_BYTE = 0x10000001,
    KX_J1939_CTS_BS = 0x10000005,
    KX_RETRY_MAX = 0x10000006,
    KX_HALF_DUPLEX = 0x10000007,
    KX_ISO_INIT_BAUD = 0x10000008,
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
KX_EXPORT std::int32_t KX_STDCALL PassThruOpen(void* pName, std::uint32_t* pDeviceID);
KX_EXPORT std::int32_t KX_STDCALL PassThruClose(std::uint32_t DeviceID);
KX_EXPORT std::int32_t KX_STDCALL PassThruConnect(std::uint32_t DeviceID, std::uint32_t ProtocolID,
                                                  std::uint32_t Flags, std::uint32_t BaudRate,
                                                  std::uint32_t* pChannelID);
KX_EXPORT std::int32_t KX_STDCALL PassThruDisconnect(std::uint32_t ChannelID);
KX_EXPORT std::int32_t KX_STDCALL PassThruReadMsgs(std::uint32_t ChannelID, PASSTHRU_MSG* pMsg,
                                                   std::uint32_t* pNumMsgs, std::uint32_t Timeout);
KX_EXPORT std::int32_t KX_STDCALL PassThruWriteMsgs(std::uint32_t ChannelID, PASSTHRU_MSG* pMsg,
                                                    std::uint32_t* pNumMsgs, std::uint32_t Timeout);
KX_EXPORT std::int32_t KX_STDCALL PassThruStartPeriodicMsg(std::uint32_t ChannelID, PASSTHRU_MSG* pMsg,
                                                           std::uint32_t* pMsgID,
                                                           std::uint32_t TimeInterval);
KX_EXPORT std::int32_t KX_STDCALL PassThruStopPeriodicMsg(std::uint32_t ChannelID, std::uint32_t MsgID);
KX_EXPORT std::int32_t KX_STDCALL PassThruStartMsgFilter(std::uint32_t ChannelID, std::uint32_t FilterType,
                                                         PASSTHRU_MSG* pMaskMsg, PASSTHRU_MSG* pPatternMsg,
                                                         PASSTHRU_MSG* pFlowControlMsg,
                                                         std::uint32_t* pFilterID);
KX_EXPORT std::int32_t KX_STDCALL PassThruStopMsgFilter(std::uint32_t ChannelID, std::uint32_t FilterID);
KX_EXPORT std::int32_t KX_STDCALL PassThruSetProgrammingVoltage(std::uint32_t DeviceID, std::uint32_t PinNumber,
                                                                std::uint32_t Voltage);
KX_EXPORT std::int32_t KX_STDCALL PassThruReadVersion(std::uint32_t DeviceID, char* pFirmwareVersion,
                                                      char* pDllVersion, char* pApiVersion);
KX_EXPORT std::int32_t KX_STDCALL PassThruGetLastError(char* pErrorDescription);
KX_EXPORT std::int32_t KX_STDCALL PassThruIoctl(std::uint32_t ChannelID, std::uint32_t IoctlID, void* pInput,
                                                void* pOutput);
KX_EXPORT std::int32_t KX_STDCALL PassThruGetNextTorvane(char** pName, std::uint32_t* pVersion,
                                                         char** pAddress);
KX_EXPORT std::int32_t KX_STDCALL PassThruSetIncomingMsgCallback(std::uint32_t ChannelID,
                                                                 KX_INCOMING_MSG_CALLBACK callback,
                                                                 std::uint32_t context);
KX_EXPORT std::int32_t KX_STDCALL PassThruFirmwareUpdate(const char* pName, KX_PROGRESS_CALLBACK callback,
                                                         std::uint32_t context);
KX_EXPORT std::int32_t KX_STDCALL PassThruReadDetails(const char* pName, const char** szDetails);
}
