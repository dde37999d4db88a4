/* The device's two periodic timers; their work is empty. */
#include "service.h"

#define TSV_TIMER_PERIOD_MS 1000
#define TSV_TIMER_SLOW_PERIOD_MS 500

/* Counts a run of the slower-period timer in timer_runs, which topicsvc_timer_runs reads back. */
static void topicsvc_timer_work(void *arg)
{
    struct topicsvc_dev *dev = (struct topicsvc_dev *)arg;
    tsv_atomic_inc_return(&dev->timer_runs);
}

static void topicsvc_timer_work_slow(void *arg)
{
    struct topicsvc_dev *dev = (struct topicsvc_dev *)arg;
    tsv_atomic_inc_return(&dev->timer_slow_runs);
}

void topicsvc_timers_start(struct topicsvc_dev *dev)
{
    /* The millisecond periods are also kept on the device in ticks. */
    dev->timer_delay = tsv_msecs_to_ticks(TSV_TIMER_PERIOD_MS);
    dev->timer_delay_slow = tsv_msecs_to_ticks(TSV_TIMER_SLOW_PERIOD_MS);
    tsv_timer_start(&dev->timer, TSV_TIMER_PERIOD_MS, topicsvc_timer_work, dev);
    tsv_timer_start(&dev->timer_slow, TSV_TIMER_SLOW_PERIOD_MS, topicsvc_timer_work_slow, dev);
}

/* Both timers carry dev as their argument, so topicsvc_dev_destroy calls this before it tears
   anything else down. */
void topicsvc_timers_stop(struct topicsvc_dev *dev)
{
    tsv_timer_stop(&dev->timer);
    tsv_timer_stop(&dev->timer_slow);
}

/* Any nonzero slow selects the counter of the timer with the 500 ms period. */
int topicsvc_timer_runs(struct topicsvc_dev *dev, int slow)
{
    return tsv_atomic_read(slow ? &dev->timer_slow_runs : &dev->timer_runs);
}
