/* The bus core's OS layer inside the Linux kernel (the __KERNEL__ branch of tsv_os.h):
 * mutexes, atomics, kernel allocations, jiffies, printk, wait queues, user copies and
 * timers whose work runs on the shared work queue. */
#ifndef TSV_OS_KERNEL_H
#define TSV_OS_KERNEL_H

#include <linux/atomic.h>
#include <linux/errno.h>
#include <linux/jiffies.h>
#include <linux/kernel.h>
#include <linux/mutex.h>
#include <linux/slab.h>
#include <linux/stdarg.h>
#include <linux/stddef.h>
#include <linux/string.h>
#include <linux/types.h>
#include <linux/uaccess.h>
#include <linux/vmalloc.h>

#include "tsv_compat.h"

#define TSV_ERESTARTSYS ERESTARTSYS

typedef struct mutex tsv_mutex;
#define tsv_mutex_init(m) mutex_init(m)
static inline void tsv_mutex_destroy(tsv_mutex *mutex)
{
    mutex_destroy(mutex);
}
static inline void tsv_mutex_lock(tsv_mutex *mutex)
{
    mutex_lock(mutex);
}
static inline void tsv_mutex_unlock(tsv_mutex *mutex)
{
    mutex_unlock(mutex);
}

typedef atomic_t tsv_atomic_t;
static inline void tsv_atomic_set(tsv_atomic_t *atomic, int value)
{
    atomic_set(atomic, value);
}
static inline int tsv_atomic_read(const tsv_atomic_t *atomic)
{
    return atomic_read(atomic);
}
static inline int tsv_atomic_inc_return(tsv_atomic_t *atomic)
{
    return atomic_inc_return(atomic);
}
static inline int tsv_atomic_dec_return(tsv_atomic_t *atomic)
{
    return atomic_dec_return(atomic);
}
static inline int tsv_atomic_sub_return(int amount, tsv_atomic_t *atomic)
{
    return atomic_sub_return(amount, atomic);
}

/* Handles carry 24 KiB of text ring: kvzalloc falls back to vmalloc rather than fail
 * on a fragmented heap. */
static inline void *tsv_zalloc(size_t size)
{
    return kvzalloc(size, GFP_KERNEL);
}
static inline void tsv_free(void *pointer)
{
    kvfree(pointer);
}
static inline void *tsv_valloc(size_t size)
{
    return kvmalloc(size, GFP_KERNEL);
}
static inline void tsv_vfree(void *pointer)
{
    kvfree(pointer);
}
/* Shared areas: zeroed vmalloc memory set up for mapping into user space. */
void *tsv_area_alloc(size_t bytes, long *os_handle);
void tsv_area_free(void *area, size_t bytes, long os_handle);

static inline unsigned long tsv_ticks(void)
{
    return jiffies;
}
static inline unsigned long tsv_msecs_to_ticks(unsigned msecs)
{
    return msecs_to_jiffies(msecs);
}

void tsv_log(int level, const char *format, ...) __printf(2, 3);
static inline __printf(3, 0) int tsv_vsnprintf(char *out, size_t size, const char *format, va_list args)
{
    return vsnprintf(out, size, format, args);
}

typedef wait_queue_head_t tsv_waitq;
#define tsv_waitq_init(q) init_waitqueue_head(q)
static inline void tsv_waitq_destroy(tsv_waitq *waitq)
{
    (void)waitq;
}
static inline void tsv_wake(tsv_waitq *waitq)
{
    tsv_compat_wake_up(waitq);
}
static inline void tsv_wake_sync(tsv_waitq *waitq)
{
    tsv_compat_wake_up_sync(waitq);
}
static inline int tsv_wait(tsv_waitq *waitq, int (*ready)(void *), void *arg)
{
    return wait_event_interruptible(*waitq, ready(arg));
}

static inline int tsv_copy_from_caller(void *dst, const void *src, size_t count)
{
    return copy_from_user(dst, (const void __user *)src, count) ? -EFAULT : 0;
}
static inline int tsv_copy_to_caller(void *dst, const void *src, size_t count)
{
    return copy_to_user((void __user *)dst, src, count) ? -EFAULT : 0;
}

/* A periodic timer: the timer re-arms itself from its previous expiry (no drift) and
 * queues a work item, so the callback runs in a context that may sleep. */
typedef struct tsv_timer {
    struct timer_list timer;
    struct work_struct work;
    unsigned long delay;
    void (*fn)(void *);
    void *arg;
    bool stopping;
} tsv_timer;
void tsv_timer_start(tsv_timer *timer, unsigned period_ms, void (*fn)(void *), void *arg);
void tsv_timer_stop(tsv_timer *timer);

#endif
