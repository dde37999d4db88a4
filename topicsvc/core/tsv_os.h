/* The thin OS layer the portable bus core is written over. The core includes nothing
 * else: in the kernel the module host supplies tsv_os_kernel.h (built with __KERNEL__),
 * in user space tsv_os_user.c implements the same contract over pthreads.
 *
 * Contract every host provides (types may be macros or typedefs, functions may be
 * static inline):
 *   types     tsv_mutex, tsv_atomic_t, tsv_waitq, tsv_timer; uint8_t, int32_t,
 *             uint32_t, size_t; memcpy, memset, strcmp, strlen, strnlen; errno values
 *             EPERM..ERANGE with Linux numbers; va_list; TSV_ERESTARTSYS (512).
 *   locks     void tsv_mutex_init(tsv_mutex *), tsv_mutex_destroy, tsv_mutex_lock,
 *             tsv_mutex_unlock. Sleeping locks; never taken in interrupt context.
 *   atomics   void tsv_atomic_set(tsv_atomic_t *, int); int tsv_atomic_read(const
 *             tsv_atomic_t *); int tsv_atomic_inc_return(tsv_atomic_t *);
 *             int tsv_atomic_dec_return(tsv_atomic_t *); int tsv_atomic_sub_return(int,
 *             tsv_atomic_t *). Full barriers on the *_return forms.
 *   memory    void *tsv_zalloc(size_t) zero-filled small object or NULL; tsv_free(void *);
 *             void *tsv_valloc(size_t) large buffer (queues) or NULL; tsv_vfree(void *).
 *   area      void *tsv_area_alloc(size_t bytes, long *os_handle) page-aligned, zeroed,
 *             mappable memory or NULL; void tsv_area_free(void *, size_t bytes, long
 *             os_handle). The kernel host marks the pages reserved; user hosts back the
 *             area with a memfd whose descriptor is the os_handle.
 *   time      unsigned long tsv_ticks(void); unsigned long tsv_msecs_to_ticks(unsigned).
 *   log       void tsv_log(int level, const char *format, ...) the host's system log
 *             (level as the kernel's: 3 error, 4 warning, 5 notice, 6 info);
 *             int tsv_vsnprintf(char *, size_t, const char *, va_list).
 *   wait      void tsv_waitq_init(tsv_waitq *), tsv_waitq_destroy(tsv_waitq *);
 *             void tsv_wake(tsv_waitq *) plain interruptible wake-up of every waiter;
 *             void tsv_wake_sync(tsv_waitq *) the same without preempting the waker;
 *             int tsv_wait(tsv_waitq *, int (*ready)(void *), void *arg) sleeps until
 *             ready(arg) is non-zero: 0, or -TSV_ERESTARTSYS when a signal ends the wait.
 *   copies    int tsv_copy_from_caller(void *dst, const void *src, size_t n) and
 *             int tsv_copy_to_caller(void *dst, const void *src, size_t n): 0 or -EFAULT.
 *             src/dst on the caller's side are addresses in the caller's space.
 *   timers    void tsv_timer_start(tsv_timer *, unsigned period_ms, void (*fn)(void *),
 *             void *arg): fn runs every period_ms in a context that may sleep, first one
 *             period after the start, without drifting; void tsv_timer_stop(tsv_timer *)
 *             waits for a running fn to finish.
 */
#ifndef TSV_OS_H
#define TSV_OS_H

#ifdef __KERNEL__
#include "tsv_os_kernel.h"
#else

#include <errno.h>
#include <pthread.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TSV_ERESTARTSYS 512

typedef pthread_mutex_t tsv_mutex;
void tsv_mutex_init(tsv_mutex *mutex);
void tsv_mutex_destroy(tsv_mutex *mutex);
void tsv_mutex_lock(tsv_mutex *mutex);
void tsv_mutex_unlock(tsv_mutex *mutex);

typedef struct {
    int value;
} tsv_atomic_t;

static inline void tsv_atomic_set(tsv_atomic_t *atomic, int value)
{
    __atomic_store_n(&atomic->value, value, __ATOMIC_SEQ_CST);
}
static inline int tsv_atomic_read(const tsv_atomic_t *atomic)
{
    return __atomic_load_n(&atomic->value, __ATOMIC_SEQ_CST);
}
static inline int tsv_atomic_inc_return(tsv_atomic_t *atomic)
{
    return __atomic_add_fetch(&atomic->value, 1, __ATOMIC_SEQ_CST);
}
static inline int tsv_atomic_dec_return(tsv_atomic_t *atomic)
{
    return __atomic_sub_fetch(&atomic->value, 1, __ATOMIC_SEQ_CST);
}
static inline int tsv_atomic_sub_return(int amount, tsv_atomic_t *atomic)
{
    return __atomic_sub_fetch(&atomic->value, amount, __ATOMIC_SEQ_CST);
}

void *tsv_zalloc(size_t size);
void tsv_free(void *pointer);
void *tsv_valloc(size_t size);
void tsv_vfree(void *pointer);
void *tsv_area_alloc(size_t bytes, long *os_handle);
void tsv_area_free(void *area, size_t bytes, long os_handle);

unsigned long tsv_ticks(void);
unsigned long tsv_msecs_to_ticks(unsigned msecs);

void tsv_log(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
static inline int tsv_vsnprintf(char *out, size_t size, const char *format, va_list args)
{
    return vsnprintf(out, size, format, args);
}
size_t strnlen(const char *text, size_t limit);

/* A wait queue. User hosts may attach a notifier that runs on every wake-up (after the
 * waiters are signalled), which is how poll descriptors and event loops learn that a
 * client's state changed. The notifier must not call back into the core. */
typedef struct tsv_waitq {
    pthread_mutex_t lock;
    pthread_cond_t cond;
    void (*notify)(void *context);
    void *notify_context;
} tsv_waitq;
void tsv_waitq_init(tsv_waitq *waitq);
void tsv_waitq_destroy(tsv_waitq *waitq);
void tsv_waitq_set_notify(tsv_waitq *waitq, void (*notify)(void *), void *context);
void tsv_wake(tsv_waitq *waitq);
void tsv_wake_sync(tsv_waitq *waitq);
int tsv_wait(tsv_waitq *waitq, int (*ready)(void *), void *arg);

int tsv_copy_from_caller(void *dst, const void *src, size_t count);
int tsv_copy_to_caller(void *dst, const void *src, size_t count);
/* User hosts: when set, copies check the caller's addresses and fail with -EFAULT
 * instead of crashing (the in-process host, where callers pass their own pointers). */
void tsv_os_set_checked_copies(int checked);

typedef struct tsv_timer {
    pthread_t thread;
    pthread_mutex_t lock;
    pthread_cond_t cond;
    int running;
    int stopping;
    unsigned period_ms;
    void (*fn)(void *);
    void *arg;
} tsv_timer;
void tsv_timer_start(tsv_timer *timer, unsigned period_ms, void (*fn)(void *), void *arg);
void tsv_timer_stop(tsv_timer *timer);

/* User hosts: the system-log sink (default: nothing). */
void tsv_os_set_log_sink(void (*sink)(int level, const char *text, void *context), void *context);

#ifdef __cplusplus
}
#endif

#endif /* __KERNEL__ */
#endif
