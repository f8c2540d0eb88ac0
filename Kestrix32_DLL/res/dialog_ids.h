// Resource and control identifiers of the library's two dialogs. Read by
// windres and by the Windows dialog views.
#pragma once

#define IDD_SELECTION_BOX 5000
#define IDC_BOARD_LIST 5000
#define IDC_REFRESH 5001
#define IDC_STATE_TEXT 5004
#define IDC_DEVICE_LIST 5008
#define IDC_UPDATE_FIRMWARE 5009
#define IDC_UPDATE_PROGRESS 5010
#define IDC_UPDATE_LABEL 5011
#define IDC_BOARD_DETAILS 5013
#define IDC_UPDATE_STATUS 5016
#define IDI_DEVICE 5022
#define IDD_FIRMWARE_UPDATE 5025
