// Resource ids of the desktop program: the main dialog and its controls.
#pragma once

#define IDD_MAIN 100
#define IDC_LOG 1001
#define IDC_BACKUP 1002
#define IDC_PROGRESS 1003
