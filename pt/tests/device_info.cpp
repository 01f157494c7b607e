// Board parameter report: front-end type and capability flags from the driver's record.
#include <cstdio>

#include "checks.h"
#include "pexio.h"
#include "tests.h"
#include "texts.h"

void device_info()
{
    boot_parms bp;
    if (read_board_record(&bp) != 0) return;
    int type = videoin_report_type(bp.videoinType);
    if (type < 0) {
        printf(TXT_INFO_BAD_TYPE, bp.videoinType);
        type = 0;
    }
    printf(TXT_INFO_TYPE, type);
    printf(TXT_INFO_IR, bp.irSupport);
    printf(TXT_INFO_LENS, bp.lensType);
    printf(TXT_INFO_WIFI, bp.wifiSupport);
    printf(TXT_INFO_AUDIO, bp.audioSupport);
    printf(TXT_INFO_LOCAL, bp.localOutput);
}
