/*
 * Sorts a PassThruIoctl ID by the kind of handle its first argument carries, using one switch that
 * keeps no state. An ID listed in neither group comes back as Unrecognized, so a new ioctl has to
 * join a group here before it is given a level.
 */
#include "api/ioctl_levels.h"

#include "j2534.h"

namespace kx::api {

eIoctlLevel IoctlLevel(std::uint32_t ioctlId) {
    switch (ioctlId) {
        case GET_CONFIG:
        case SET_CONFIG:
        case FIVE_BAUD_INIT:
        case FAST_INIT:
        case CLEAR_TX_BUFFER:
        case CLEAR_RX_BUFFER:
        case CLEAR_PERIODIC_MSGS:
        case CLEAR_MSG_FILTERS:
        case CLEAR_FUNCT_MSG_LOOKUP_TABLE:
        case ADD_TO_FUNCT_MSG_LOOKUP_TABLE:
        case DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE:
        case SW_CAN_HS:
        case SW_CAN_NS:
        case BECOME_MASTER:
        case START_REPEAT_MESSAGE:
        case QUERY_REPEAT_MESSAGE:
        case STOP_REPEAT_MESSAGE:
        case PROTECT_J1939_ADDR:
        case REQUEST_CONNECTION:
        case TEARDOWN_CONNECTION:
            return eIoctlLevel::Channel;
        // From here on the IDs address the device as a whole. GET_DEVICE_CONFIG belongs here while
        // GET_CONFIG is in the channel group, although both read a configuration list.
        case READ_VBATT:
        case READ_PROG_VOLTAGE:
        case GET_DEVICE_CONFIG:
        case SET_DEVICE_CONFIG:
        case GET_DEVICE_INFO:
        case GET_PROTOCOL_INFO:
        case READ_V_J1962PIN1:
        case KX_READ_TIMESTAMP:
        case KX_READ_CABLE_ID:
        case KX_READ_VPPRAW:
        case KX_READ_V_VEHICLE:
        case KX_READ_BROWNOUT:
        case KX_READ_10106:
        case KX_BT_FIRMREV:
        case KX_BT_INFO:
            return eIoctlLevel::Device;
        default:
            return eIoctlLevel::Unrecognized;
    }
}

}  // namespace kx::api
