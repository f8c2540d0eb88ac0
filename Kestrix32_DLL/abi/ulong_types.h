// The J2534 structures as clients that declare every integer field C
// `unsigned long` see them on 64-bit Linux: each of those fields is 8 bytes,
// so a PASSTHRU_MSG is 4176 bytes. libkexpt432_ulong.so takes and returns
// these; everything below its export layer keeps the 32-bit structures of
// j2534.h.
#pragma once

#include <cstdint>

namespace kx::ulong {

typedef struct {
    unsigned long ProtocolID;
    unsigned long RxStatus;
    unsigned long TxFlags;
    unsigned long Timestamp;
    unsigned long DataSize;
    unsigned long ExtraDataIndex;
    unsigned char Data[4128];
} PASSTHRU_MSG;

typedef struct {
    unsigned long Parameter;
    unsigned long Value;
} SCONFIG;

typedef struct {
    unsigned long NumOfParams;
    SCONFIG* ConfigPtr;
} SCONFIG_LIST;

typedef struct {
    unsigned long NumOfBytes;
    unsigned char* BytePtr;
} SBYTE_ARRAY;

typedef struct {
    unsigned long Parameter;
    unsigned long Value;
    unsigned long Supported;
} SPARAM;

typedef struct {
    unsigned long NumOfParams;
    SPARAM* ParamPtr;
} SPARAM_LIST;

// START_REPEAT_MESSAGE's input record.
typedef struct {
    unsigned long TimeInterval;
    unsigned long Condition;
    PASSTHRU_MSG RepeatMsg;
    PASSTHRU_MSG PatternMsg;
    PASSTHRU_MSG MaskMsg;
} REPEAT_MSG_SETUP;

typedef void (*PROGRESS_CALLBACK)(unsigned long context, const char* text, unsigned long position,
                                  unsigned long total);
typedef void (*INCOMING_MSG_CALLBACK)(unsigned long context);

}  // namespace kx::ulong
