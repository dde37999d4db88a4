/* The text ring: the trace log, its minor-1 reader, and ANSI screen helpers. */
#include "service.h"

/* Keeps formatted text in a circular buffer: writers format into a scratch area and copy the
   result in at next_in, and a reader drains from next_out, equal indexes meaning empty. Trace
   messages go to the ring in dev->buf_messages; that pointer and the trace scratch are guarded by
   buf_messages_sem, which is taken before the ring's own sem. The reader sleeps on dev->wait,
   which a trace write wakes. */
void msg_buf_init(struct msg_buf *ring)
{
    ring->next_in = 0;
    ring->next_out = 0;
    tsv_mutex_init(&ring->sem);
}

void msg_buf_destroy(struct msg_buf *ring)
{
    tsv_mutex_destroy(&ring->sem);
}

int buf_next(int index)
{
    return (index + 1) % TSV_TEXT_RING_SIZE;
}

int msg_buf_empty(struct msg_buf *ring)
{
    int empty;
    tsv_mutex_lock(&ring->sem);
    empty = ring->next_in == ring->next_out;
    tsv_mutex_unlock(&ring->sem);
    return empty;
}

int msg_buf_full(struct msg_buf *ring)
{
    int full;
    tsv_mutex_lock(&ring->sem);
    /* Full still leaves one slot free, since equal indexes already mean empty. */
    full = buf_next(ring->next_in) == ring->next_out;
    tsv_mutex_unlock(&ring->sem);
    return full;
}

/* Copies text into the ring, overwriting unread text when it laps the reader; sem held. */
static void ring_put(struct msg_buf *ring, const char *text, int length)
{
    int i;
    for (i = 0; i < length; i++) {
        ring->buf[ring->next_in] = text[i];
        ring->next_in = buf_next(ring->next_in);
    }
}

static int format_into(char *scratch, const char *format, va_list args)
{
    int length;
    memset(scratch, 0, TSV_TRACE_SCRATCH_SIZE);
    tsv_vsnprintf(scratch, TSV_TRACE_SCRATCH_SIZE, format, args);
    scratch[TSV_TRACE_SCRATCH_SIZE - 1] = '\0';
    /* Measured on the scratch, so text cut to fit counts only what was kept, at most
       TSV_TRACE_SCRATCH_SIZE - 1. */
    length = (int)strlen(scratch);
    return length;
}

int buf_write_message(struct topicsvc_dev *dev, const char *format, ...)
{
    struct msg_buf *ring;
    va_list args;
    int length;

    tsv_mutex_lock(&dev->buf_messages_sem);
    ring = dev->buf_messages;
    if (!ring && !dev->trace_echo) {
        tsv_mutex_unlock(&dev->buf_messages_sem);
        return 0;
    }
    va_start(args, format);
    length = format_into(dev->trace_scratch, format, args);
    va_end(args);
    /* Runs with buf_messages_sem held, so an echo must not call buf_write_message or
       topicsvc_set_trace_echo, which take that lock again. */
    if (dev->trace_echo)
        dev->trace_echo(dev->trace_scratch, dev->trace_echo_context);
    if (!ring) {
        tsv_mutex_unlock(&dev->buf_messages_sem);
        return 0;
    }
    tsv_mutex_lock(&ring->sem);
    ring_put(ring, dev->trace_scratch, length);
    tsv_mutex_unlock(&ring->sem);
    tsv_mutex_unlock(&dev->buf_messages_sem);
    tsv_wake(&dev->wait);
    return length;
}

void topicsvc_set_trace_echo(struct topicsvc_dev *dev, void (*echo)(const char *, void *), void *context)
{
    /* The echo is called under this lock, so once this returns no call with the old context is
       still running. */
    tsv_mutex_lock(&dev->buf_messages_sem);
    dev->trace_echo = echo;
    dev->trace_echo_context = context;
    tsv_mutex_unlock(&dev->buf_messages_sem);
}

int buf_printf(struct msg_buf *ring, const char *format, ...)
{
    va_list args;
    int length;

    if (!ring)
        return 0;
    /* Writers share ring->scratch, so sem covers the formatting as well as the copy. */
    tsv_mutex_lock(&ring->sem);
    va_start(args, format);
    length = format_into(ring->scratch, format, args);
    va_end(args);
    ring_put(ring, ring->scratch, length);
    tsv_mutex_unlock(&ring->sem);
    return length;
}

int buf_set_pos(struct msg_buf *ring, int x, int y)
{
    /* The sequence takes the row first: x 5, y 2 gives ESC[2;5H. */
    return buf_printf(ring, "\033[%d;%dH", y, x);
}

int buf_default_color(struct msg_buf *ring)
{
    return buf_printf(ring, "\033[m");
}

int buf_set_color(struct msg_buf *ring, int fore, int back)
{
    return buf_printf(ring, "\033[3%d;4%dm", fore, back);
}

int buf_clear_line(struct msg_buf *ring)
{
    return buf_printf(ring, "\033[2K");
}

int buf_clear_to_EOL(struct msg_buf *ring)
{
    return buf_printf(ring, "\033[K");
}

int buf_clear_screen(struct msg_buf *ring)
{
    return buf_printf(ring, "\033[2J");
}

/* Wait condition: read without the ring's lock, since it runs where sleeping is not
 * allowed; the reader re-checks under the lock. */
static int text_waiting(void *arg)
{
    struct msg_buf *ring = (struct msg_buf *)arg;
    return *(volatile int *)&ring->next_in != *(volatile int *)&ring->next_out;
}

long topicsvc_read_messages(struct topicsvc_handle *handle, void *buffer, size_t count, int nonblock)
{
    struct msg_buf *ring = &handle->buf;
    char stack_buffer[768];
    char *text = stack_buffer;
    size_t moved = 0;
    int result;

    if (count == 0)
        return 0;
    tsv_mutex_lock(&ring->sem);
    /* Loops because another reader may drain the text between the wake-up and retaking sem; sem is
       dropped before waiting so writers can get in. */
    while (ring->next_in == ring->next_out) {
        tsv_mutex_unlock(&ring->sem);
        if (nonblock)
            return -EAGAIN;
        result = tsv_wait(&handle->dev->wait, text_waiting, ring);
        if (result < 0)
            return result;
        tsv_mutex_lock(&ring->sem);
    }
    if (count > sizeof(stack_buffer)) {
        /* Adding the ring size keeps the difference positive after a wrap: next_in 3 and next_out
           TSV_TEXT_RING_SIZE - 2 give 5. If 1000 characters are held, a count of 4096 drops to
           1000 and needs tsv_valloc; if 300 are held, it drops to 300 and stack_buffer will do. */
        size_t held = (size_t)((ring->next_in - ring->next_out + TSV_TEXT_RING_SIZE) % TSV_TEXT_RING_SIZE);
        if (count > held)
            count = held; /* never more than the ring can hold */
        if (count > sizeof(stack_buffer)) {
            text = (char *)tsv_valloc(count);
            if (!text) {
                tsv_log(3, "read not enough memory to copy back to user");
                tsv_mutex_unlock(&ring->sem);
                return -ENOMEM;
            }
        }
    }
    while (moved < count && ring->next_out != ring->next_in) {
        text[moved++] = ring->buf[ring->next_out];
        ring->next_out = buf_next(ring->next_out);
    }
    tsv_mutex_unlock(&ring->sem);

    /* Copied after sem is released, so a slow copy does not hold up writers; the text has already
       left the ring, and -EFAULT does not put it back. */
    result = tsv_copy_to_caller(buffer, text, moved);
    if (text != stack_buffer)
        tsv_vfree(text);
    if (result < 0) {
        tsv_log(6, "\nFAULT on copy back to user\n");
        return -EFAULT;
    }
    return (long)moved;
}
