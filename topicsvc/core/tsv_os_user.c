/* The OS layer of the bus core for user-space hosts (topicsvcd and the in-process host). */
#define _GNU_SOURCE
#include "tsv_os.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

/* Backs the core's OS contract with pthreads, the C heap, memfd mappings and the monotonic clock.
   The copy mode and the log sink are process-wide and read without a lock, so a host sets them
   before other threads use this layer. A waiter tests its condition under the wait queue's own
   lock and a waker takes that lock to broadcast, so state must change before tsv_wake is called.
   Each started timer owns a thread, which lives until tsv_timer_stop joins it. */
static int checked_copies;
static void (*log_sink)(int, const char *, void *);
static void *log_sink_context;

void tsv_mutex_init(tsv_mutex *mutex)
{
    pthread_mutex_init(mutex, NULL);
}

void tsv_mutex_destroy(tsv_mutex *mutex)
{
    pthread_mutex_destroy(mutex);
}

void tsv_mutex_lock(tsv_mutex *mutex)
{
    pthread_mutex_lock(mutex);
}

void tsv_mutex_unlock(tsv_mutex *mutex)
{
    pthread_mutex_unlock(mutex);
}

void *tsv_zalloc(size_t size)
{
    return calloc(1, size);
}

void tsv_free(void *pointer)
{
    free(pointer);
}

void *tsv_valloc(size_t size)
{
    /* Unlike tsv_zalloc, this memory is not zeroed, so the caller must fill it before reading. */
    return malloc(size);
}

void tsv_vfree(void *pointer)
{
    free(pointer);
}

void *tsv_area_alloc(size_t bytes, long *os_handle)
{
    /* Without MFD_ALLOW_SEALING the F_ADD_SEALS call below would fail. The descriptor lets another
       process map the same pages. */
    int fd = memfd_create("topicsvc-area", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    void *memory;
    if (fd < 0)
        return NULL;
    /* Sealed at its size: a client holding the descriptor cannot shrink it under the
     * host's own mapping. */
    if (ftruncate(fd, (off_t)bytes) < 0 ||
        fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) < 0) {
        close(fd);
        return NULL;
    }
    /* MAP_SHARED makes writes visible to everyone who maps the descriptor. The pages read as zero
       because ftruncate extended an empty file. */
    memory = mmap(NULL, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) {
        close(fd);
        return NULL;
    }
    *os_handle = fd;
    return memory;
}

void tsv_area_free(void *area, size_t bytes, long os_handle)
{
    munmap(area, bytes);
    close((int)os_handle);
}

unsigned long tsv_ticks(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    /* One tick is a millisecond: 12 s and 345678901 ns give 12345. */
    return (unsigned long)now.tv_sec * 1000ul + (unsigned long)(now.tv_nsec / 1000000);
}

unsigned long tsv_msecs_to_ticks(unsigned msecs)
{
    return msecs;
}

void tsv_os_set_log_sink(void (*sink)(int, const char *, void *), void *context)
{
    log_sink = sink;
    log_sink_context = context;
}

void tsv_log(int level, const char *format, ...)
{
    /* Longer messages are cut to 1023 characters plus the terminator. */
    char text[1024];
    va_list args;
    if (!log_sink)
        return;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    log_sink(level, text, log_sink_context);
}

void tsv_waitq_init(tsv_waitq *waitq)
{
    pthread_condattr_t attributes;
    pthread_mutex_init(&waitq->lock, NULL);
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&waitq->cond, &attributes);
    pthread_condattr_destroy(&attributes);
    waitq->notify = NULL;
    waitq->notify_context = NULL;
}

void tsv_waitq_destroy(tsv_waitq *waitq)
{
    pthread_cond_destroy(&waitq->cond);
    pthread_mutex_destroy(&waitq->lock);
}

void tsv_waitq_set_notify(tsv_waitq *waitq, void (*notify)(void *), void *context)
{
    pthread_mutex_lock(&waitq->lock);
    waitq->notify = notify;
    waitq->notify_context = context;
    pthread_mutex_unlock(&waitq->lock);
}

void tsv_wake(tsv_waitq *waitq)
{
    /* The function and its context are copied under the lock so they belong together, then called
       after unlocking, so the notifier does not run with the queue locked. */
    void (*notify)(void *);
    void *context;
    pthread_mutex_lock(&waitq->lock);
    pthread_cond_broadcast(&waitq->cond);
    notify = waitq->notify;
    context = waitq->notify_context;
    pthread_mutex_unlock(&waitq->lock);
    if (notify)
        notify(context);
}

void tsv_wake_sync(tsv_waitq *waitq)
{
    tsv_wake(waitq);
}

/* Returns only 0, since no signal ends this wait. ready runs with the queue's lock held, so it
   must not wake or wait on the same queue. The loop also absorbs spurious wake-ups. */
int tsv_wait(tsv_waitq *waitq, int (*ready)(void *), void *arg)
{
    pthread_mutex_lock(&waitq->lock);
    while (!ready(arg))
        pthread_cond_wait(&waitq->cond, &waitq->lock);
    pthread_mutex_unlock(&waitq->lock);
    return 0;
}

void tsv_os_set_checked_copies(int checked)
{
    checked_copies = checked;
}

/* Copies within this process, reporting a bad address as -EFAULT instead of crashing. */
static int checked_copy(void *dst, const void *src, size_t count)
{
    struct iovec local = {dst, count};
    struct iovec remote = {(void *)src, count};
    ssize_t copied;
    if (count == 0)
        return 0;
    /* The kernel does the copy and checks both addresses, so one helper serves both directions. A
       partial copy counts as -EFAULT too, and dst may then be partly written. */
    copied = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    return copied == (ssize_t)count ? 0 : -EFAULT;
}

int tsv_copy_from_caller(void *dst, const void *src, size_t count)
{
    if (checked_copies)
        return checked_copy(dst, src, count);
    memcpy(dst, src, count);
    return 0;
}

int tsv_copy_to_caller(void *dst, const void *src, size_t count)
{
    if (checked_copies)
        return checked_copy(dst, src, count);
    memcpy(dst, src, count);
    return 0;
}

static void *timer_thread(void *arg)
{
    tsv_timer *timer = (tsv_timer *)arg;
    struct timespec next;

    clock_gettime(CLOCK_MONOTONIC, &next);
    pthread_mutex_lock(&timer->lock);
    for (;;) {
        /* Each deadline is built on the previous one, not on the current time, so the run time of
           fn adds no drift. With a period of 2500 ms and tv_nsec at 700000000, the sum is
           1200000000: tv_sec grows by 2 + 1 and tv_nsec becomes 200000000. */
        next.tv_nsec += (long)(timer->period_ms % 1000) * 1000000l;
        next.tv_sec += timer->period_ms / 1000 + next.tv_nsec / 1000000000l;
        next.tv_nsec %= 1000000000l;
        /* Testing stopping before each wait catches a stop requested while fn was running, when
           the signal found nobody waiting. */
        while (!timer->stopping) {
            if (pthread_cond_timedwait(&timer->cond, &timer->lock, &next) == ETIMEDOUT)
                break;
        }
        if (timer->stopping)
            break;
        /* fn runs unlocked so that tsv_timer_stop can set stopping meanwhile instead of blocking
           on the lock. */
        pthread_mutex_unlock(&timer->lock);
        timer->fn(timer->arg);
        pthread_mutex_lock(&timer->lock);
    }
    pthread_mutex_unlock(&timer->lock);
    return NULL;
}

void tsv_timer_start(tsv_timer *timer, unsigned period_ms, void (*fn)(void *), void *arg)
{
    pthread_condattr_t attributes;
    pthread_mutex_init(&timer->lock, NULL);
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&timer->cond, &attributes);
    pthread_condattr_destroy(&attributes);
    timer->period_ms = period_ms;
    timer->fn = fn;
    timer->arg = arg;
    timer->stopping = 0;
    /* When no thread could be created, running stays 0: fn is never called and tsv_timer_stop
       returns at once. */
    timer->running = pthread_create(&timer->thread, NULL, timer_thread, timer) == 0;
}

/* Must not be called from the timer's own fn, which runs on the thread being joined. A repeated
   stop does nothing. */
void tsv_timer_stop(tsv_timer *timer)
{
    if (!timer->running)
        return;
    pthread_mutex_lock(&timer->lock);
    timer->stopping = 1;
    pthread_cond_signal(&timer->cond);
    pthread_mutex_unlock(&timer->lock);
    /* The join comes before the destroy calls because the thread uses the lock and the condition
       until it exits. */
    pthread_join(timer->thread, NULL);
    timer->running = 0;
    pthread_cond_destroy(&timer->cond);
    pthread_mutex_destroy(&timer->lock);
}
