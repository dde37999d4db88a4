// Placeholder of the Wi-Fi role until its driver layer lands: the access point never
// comes up, so the process ends with -1 and scada starts it again later.
#include "wifi.h"

#include "LinkProcess.h"

bool get_sn(LinkProcess &)
{
    return false;
}

bool wifi_init(LinkProcess &process)
{
    process.log("wifi_init() Wi-Fi role not available in this build");
    return false;
}

void wifi_process_events(LinkProcess &)
{
}

void wifi_shutdown(LinkProcess &)
{
}
