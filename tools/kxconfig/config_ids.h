// Resource and control identifiers of the configuration dialog.
#pragma once

#define IDD_KXCONFIG 6100
#define IDC_DEVICES 6101
#define IDC_REFRESH 6102
#define IDC_UPDATE 6103
#define IDC_DEBUGLOG 6104
#define IDC_OPENLOGS 6105
#define IDC_DIALOGINHIBIT 6106
#define IDC_DEFAULTDEVICE 6107
#define IDC_IGNOREVERSIONS 6108
#define IDC_APPLY 6109
#define IDC_STATUS 6110
#define IDC_LIBRARY 6111
