/* Resource ids shared by the resource script and the code. Plain macros,
   since the resource compiler reads this file too. */
#ifndef VELMO_RESOURCE_IDS_H
#define VELMO_RESOURCE_IDS_H

#define IDR_ENGINE 101
#define IDR_INSTALLER_MARKER 102
#define IDR_ENGINE_NAME 103
#define IDR_ENGINE_SLICE 104

#endif
