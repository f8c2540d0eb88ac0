// The 32-bit exports under the names they have inside libkexpt432_ulong.so,
// where the exported names belong to the `unsigned long` layer. The source of
// the 32-bit exports is built for that library with this header included
// first; the layer includes it before j2534.h to see them declared, then
// narrow_names_end.h.
#define PassThruOpen kxNarrowPassThruOpen
#define PassThruClose kxNarrowPassThruClose
#define PassThruConnect kxNarrowPassThruConnect
#define PassThruDisconnect kxNarrowPassThruDisconnect
#define PassThruReadMsgs kxNarrowPassThruReadMsgs
#define PassThruWriteMsgs kxNarrowPassThruWriteMsgs
#define PassThruStartPeriodicMsg kxNarrowPassThruStartPeriodicMsg
#define PassThruStopPeriodicMsg kxNarrowPassThruStopPeriodicMsg
#define PassThruStartMsgFilter kxNarrowPassThruStartMsgFilter
#define PassThruStopMsgFilter kxNarrowPassThruStopMsgFilter
#define PassThruSetProgrammingVoltage kxNarrowPassThruSetProgrammingVoltage
#define PassThruReadVersion kxNarrowPassThruReadVersion
#define PassThruGetLastError kxNarrowPassThruGetLastError
#define PassThruIoctl kxNarrowPassThruIoctl
#define PassThruGetNextTorvane kxNarrowPassThruGetNextTorvane
#define PassThruSetIncomingMsgCallback kxNarrowPassThruSetIncomingMsgCallback
#define PassThruFirmwareUpdate kxNarrowPassThruFirmwareUpdate
#define PassThruReadDetails kxNarrowPassThruReadDetails
