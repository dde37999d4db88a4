/* Out-of-line parts of the bus core's kernel OS layer: log, shared areas, timers. */
#include "tsv_os.h"

void tsv_log(int level, const char *format, ...)
{
    struct va_format vaf;
    va_list args;
    size_t length = strlen(format);

    if (level < 0 || level > 7)
        level = 6;
    va_start(args, format);
    vaf.fmt = format;
    vaf.va = &args;
    /* Every call is one whole line: a line left open would wait for the next message. */
    printk(KERN_SOH "%c%pV%s", '0' + level, &vaf, length && format[length - 1] == '\n' ? "" : "\n");
    va_end(args);
}

void *tsv_area_alloc(size_t bytes, long *os_handle)
{
    *os_handle = 0;
    /* Zeroed, page aligned and flagged for mapping into user space. */
    return vmalloc_user(bytes);
}

void tsv_area_free(void *area, size_t bytes, long os_handle)
{
    (void)bytes;
    (void)os_handle;
    vfree(area);
}

static void tsv_timer_expired(struct timer_list *list)
{
    tsv_timer *timer = tsv_compat_timer_owner(timer, list, timer);

    schedule_work(&timer->work);
    if (!READ_ONCE(timer->stopping))
        mod_timer(&timer->timer, timer->timer.expires + timer->delay);
}

static void tsv_timer_work(struct work_struct *work)
{
    tsv_timer *timer = container_of(work, tsv_timer, work);

    timer->fn(timer->arg);
}

void tsv_timer_start(tsv_timer *timer, unsigned period_ms, void (*fn)(void *), void *arg)
{
    timer->delay = msecs_to_jiffies(period_ms);
    if (timer->delay == 0)
        timer->delay = 1;
    timer->fn = fn;
    timer->arg = arg;
    timer->stopping = false;
    INIT_WORK(&timer->work, tsv_timer_work);
    tsv_compat_timer_setup(&timer->timer, tsv_timer_expired);
    timer->timer.expires = jiffies + timer->delay;
    add_timer(&timer->timer);
}

void tsv_timer_stop(tsv_timer *timer)
{
    WRITE_ONCE(timer->stopping, true);
    tsv_compat_timer_delete_sync(&timer->timer);
    tsv_compat_work_stop(&timer->work);
}
