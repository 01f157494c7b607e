// Board parameter report: front-end type and capability flags from the driver's record.
#include <cstdio>

#include "checks.h"
#include "pexio.h"
#include "tests.h"

void device_info()
{
    boot_parms bp;
    if (read_board_record(&bp) != 0) return;
    int type = videoin_report_type(bp.videoinType);
    if (type < 0) {
        printf("<PT> ERR:加密信息中前端类型设置非法,确认正确与否 boot_parms.videoinType=%d.\n",
               bp.videoinType);
        type = 0;
    }
    printf("<PT> DBG:设备前端类型=%d\n", type);
    printf("<PT> DBG:设备是否支持红外(1:支持、0:不支持)=%d\n", bp.irSupport);
    printf("<PT> DBG:设备是否支持电动镜头类型=%d\n", bp.lensType);
    printf("<PT> DBG:设备是否wifi(1:支持、0:不支持)=%d\n", bp.wifiSupport);
    printf("<PT> DBG:设备是否支持音频(1:支持、0:不支持)=%d\n", bp.audioSupport);
    printf("<PT> DBG:设备是否支持本地输出(1:支持、0:不支持)=%d\n", bp.localOutput);
}
