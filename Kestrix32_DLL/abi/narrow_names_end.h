// Ends narrow_names.h: from here on the PassThru names are the exports of
// the `unsigned long` layer.
#undef PassThruOpen
#undef PassThruClose
#undef PassThruConnect
#undef PassThruDisconnect
#undef PassThruReadMsgs
#undef PassThruWriteMsgs
#undef PassThruStartPeriodicMsg
#undef PassThruStopPeriodicMsg
#undef PassThruStartMsgFilter
#undef PassThruStopMsgFilter
#undef PassThruSetProgrammingVoltage
#undef PassThruReadVersion
#undef PassThruGetLastError
#undef PassThruIoctl
#undef PassThruGetNextTorvane
#undef PassThruSetIncomingMsgCallback
#undef PassThruFirmwareUpdate
#undef PassThruReadDetails
